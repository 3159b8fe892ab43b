# Runs at install time, when the prefix is final (cmake --install --prefix, or the package's
# /usr under DESTDIR): the desktop entries name the launcher, and the launcher the program, by
# the paths they are installed at.

function(mailnook_installed_dir variable relative)
  if(IS_ABSOLUTE "${relative}")
    set(${variable} "${relative}" PARENT_SCOPE)
  else()
    set(${variable} "${CMAKE_INSTALL_PREFIX}/${relative}" PARENT_SCOPE)
  endif()
endfunction()

mailnook_installed_dir(bin_dir "${MAILNOOK_BINDIR}")
mailnook_installed_dir(libexec_dir "${MAILNOOK_LIBEXECDIR}/mailnook")
mailnook_installed_dir(data_dir "${MAILNOOK_DATADIR}")
set(MAILNOOK_PROGRAM "${bin_dir}/mailnook")
set(MAILNOOK_LAUNCHER "${libexec_dir}/mailnook-launch")

# Staged outside the build tree: an install by root leaves nothing there that a later install
# or cpack by the user who built the tree could not replace.
execute_process(COMMAND mktemp -d -t mailnook-install.XXXXXX OUTPUT_VARIABLE staging
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file("${MAILNOOK_PACKAGING_DIR}/mailnook-launch.in" "${staging}/mailnook-launch" @ONLY)
configure_file("${MAILNOOK_PACKAGING_DIR}/mailnook.desktop.in" "${staging}/mailnook.desktop" @ONLY)
configure_file("${MAILNOOK_PACKAGING_DIR}/mailnook-autostart.desktop.in"
               "${staging}/autostart/mailnook.desktop" @ONLY)

file(INSTALL "${staging}/mailnook-launch" DESTINATION "${libexec_dir}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
file(INSTALL "${staging}/mailnook.desktop" DESTINATION "${data_dir}/applications")
# Not in /etc/xdg/autostart, which would start it for every user: each user copies it into
# ~/.config/autostart to opt in.
file(INSTALL "${staging}/autostart/mailnook.desktop" DESTINATION "${data_dir}/mailnook/autostart")
file(REMOVE_RECURSE "${staging}")

# Ports 25 and 110 for a normal user: the one capability the program needs, granted on the
# installed file when root installs it in place. A staged install (DESTDIR, the package) leaves
# that to the package's postinst, because an archive does not carry file capabilities.
if(MAILNOOK_SETCAP AND "$ENV{DESTDIR}" STREQUAL "")
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(uid STREQUAL "0")
    find_program(setcap_program setcap PATHS /usr/sbin /sbin)
    if(NOT setcap_program)
      message(WARNING "setcap not found (package libcap2-bin): ${MAILNOOK_PROGRAM} can take "
                      "ports below 1024 only when run as root")
    else()
      execute_process(COMMAND "${setcap_program}" cap_net_bind_service=+ep "${MAILNOOK_PROGRAM}"
                      RESULT_VARIABLE setcap_result ERROR_VARIABLE setcap_error)
      if(setcap_result EQUAL 0)
        message(STATUS "Granted cap_net_bind_service to ${MAILNOOK_PROGRAM}")
      else()
        message(WARNING "setcap on ${MAILNOOK_PROGRAM} failed: ${setcap_error}"
                        "a normal user needs SmtpPort and Pop3Port above 1023")
      endif()
    endif()
  endif()
endif()
