# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the installed files, in its work
# folder, before it packs them.
#
# Every folder is 0755, whatever the umask of the build: the installation
# makes its folders with mkdir, which the umask masks (under umask 077 every
# folder of the package would be 0700, and /usr/share/doc/celdump unreadable
# but to root). Files have fixed modes already: the install rules give 0644,
# and 0755 to the program.
file(CHMOD_RECURSE ${CPACK_TEMPORARY_DIRECTORY}
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                           WORLD_READ WORLD_EXECUTE)

# CPack gives every file and folder in the package this time, and so does
# strip to the PE header of the Windows program; tools/package.sh sets it.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(WARNING "SOURCE_DATE_EPOCH is not set: the package carries the time of this build "
                  "(tools/package.sh sets it)")
endif()
