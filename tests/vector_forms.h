// The forms of the pair search for the tests (streams/byte_search.h): each
// form that this build and this processor have, and a fixture that holds
// the scanners' searches to one of them for a test.
#ifndef BRISALUN_TESTS_VECTOR_FORMS_H
#define BRISALUN_TESTS_VECTOR_FORMS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streams/byte_search.h"

inline std::vector<brisalun::vector_form> vector_forms_here() {
  std::vector<brisalun::vector_form> forms;
  for (const brisalun::vector_form form : brisalun::kVectorForms)
    if (brisalun::pair_search_in(form) != nullptr) forms.push_back(form);
  return forms;
}

inline std::string vector_form_test_name(const ::testing::TestParamInfo<brisalun::vector_form> &info) {
  return brisalun::vector_form_name(info.param);
}

class in_every_vector_form : public ::testing::TestWithParam<brisalun::vector_form> {
 protected:
  void SetUp() override {
    brisalun::hold_vector_form(GetParam());
    ASSERT_EQ(brisalun::vector_form_in_use(), GetParam());
  }
  void TearDown() override { brisalun::release_vector_form(); }
};

#endif
