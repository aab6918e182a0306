# Where `cmake --install` puts Kelto, after the XDG and Debian conventions (GNUInstallDirs):
#   bin/kelto
#   lib/<multiarch>/kelto/             whisper.cpp and its backends (processor variants, Vulkan)
#   share/kelto/                       voice-activity model, brand images, licences
#   share/applications/                desktop entry (with the "Toggle Dictation" action)
#   share/icons/hicolor/               the icon, bitmap and scalable
#   share/metainfo/                    AppStream description
#   share/dbus-1/services/             session-bus activation of org.kelto.Kelto
#   share/doc/kelto/                   copyright, changelog, spoken commands and example text commands
set(kelto_data ${CMAKE_INSTALL_DATADIR}/kelto)
set(res ${CMAKE_SOURCE_DIR}/resources)

install(TARGETS kelto RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# whisper.cpp's libraries and its backends (one processor library per instruction-set family, and
# Vulkan) in Kelto's private library folder, found from the binary's own folder ($ORIGIN): the
# program runs on every x86-64 processor and picks the best variant at run time.
if(KELTO_WHISPER_LOADABLE_BACKENDS)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    set(kelto_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE}/kelto)
  else()
    set(kelto_libdir ${CMAKE_INSTALL_LIBDIR}/kelto)
  endif()
  file(RELATIVE_PATH kelto_bin_to_lib ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${kelto_libdir})
  set_target_properties(kelto PROPERTIES INSTALL_RPATH "$ORIGIN/${kelto_bin_to_lib}")
  set(w ${KELTO_WHISPER_LIB_DIR})
  # The versioned files and their soname links; no development links.
  file(GLOB kelto_whisper_runtime ${w}/libwhisper.so.* ${w}/libggml.so.* ${w}/libggml-base.so.* ${w}/libggml-cpu-*.so
       ${w}/libggml-vulkan.so)
  install(FILES ${kelto_whisper_runtime} DESTINATION ${kelto_libdir})
  # Packages are stripped (CPack asks for it); these files did not come from a target of ours.
  set(kelto_whisper_installed "")
  foreach(f IN LISTS kelto_whisper_runtime)
    if(NOT IS_SYMLINK ${f})
      get_filename_component(n ${f} NAME)
      list(APPEND kelto_whisper_installed ${n})
    endif()
  endforeach()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(n ${kelto_whisper_installed})
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${kelto_libdir}/\${n}\")
      endforeach()
    endif()
  ")
endif()
install(FILES ${res}/models/ggml-silero-v5.1.2.bin DESTINATION ${kelto_data})
install(FILES ${res}/AppIcon.png ${res}/AppLogoTransparent.png ${res}/LogoHorizontal.png DESTINATION ${kelto_data})
install(DIRECTORY ${res}/licenses/ DESTINATION ${kelto_data}/licenses)

install(FILES ${res}/${KELTO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${res}/AppIcon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps RENAME ${KELTO_APP_ID}.png)
install(FILES ${res}/brand/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${KELTO_APP_ID}.svg)
install(FILES ${res}/${KELTO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The activation file names the installed binary, so it is written at install time, when the
# prefix is final (CPack installs with its own).
install(CODE "
  set(kelto_exec \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelto\")
  set(kelto_service \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/${KELTO_APP_ID}.service\")
  message(STATUS \"Installing: \${kelto_service}\")
  configure_file(\"${res}/${KELTO_APP_ID}.service.in\" \"\${kelto_service}\" @ONLY)
")

# For the tests: the same activation file naming the build's binary, and a private session bus
# that knows only this one service.
set(kelto_exec ${CMAKE_BINARY_DIR}/bin/kelto)
configure_file(${res}/${KELTO_APP_ID}.service.in ${CMAKE_BINARY_DIR}/test-dbus/services/${KELTO_APP_ID}.service @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/tests/support/session-bus.conf.in ${CMAKE_BINARY_DIR}/test-dbus/session.conf @ONLY)

# Debian's documentation: the copyright file and a changelog compressed without a timestamp.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelto)
# Spoken commands and the text command, with the example text commands.
install(FILES ${CMAKE_SOURCE_DIR}/docs/spoken-commands.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelto)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelto/examples)
set(kelto_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${kelto_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${kelto_changelog_gz}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(kelto_changelog ALL DEPENDS ${kelto_changelog_gz})
install(FILES ${kelto_changelog_gz} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelto)
