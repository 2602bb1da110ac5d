# Read by CPack for every generator: its time stamps (the Debian packages'
# members and entries among them) are those of the build.
if(CPACK_BRISALUN_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_BRISALUN_SOURCE_DATE_EPOCH}")
endif()
