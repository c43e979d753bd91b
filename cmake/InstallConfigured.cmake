# Files that name where the program is installed (a D-Bus service, a user unit, the
# browsers' manifests) are written when they are installed, not when the build is set up:
# `cmake --install build --prefix P` then names the program under P.
#
# install_configured(TEMPLATE NAME DESTINATION): TEMPLATE with @VELODROP_BINDIR@ (and any
# variable of the build named in it) replaced, installed as DESTINATION/NAME. A relative
# DESTINATION lies below the prefix of the install.
include(GNUInstallDirs)

function(install_configured template name destination)
    get_filename_component(source ${template} ABSOLUTE)
    # The template's other variables take their build-time values now; the bin folder is
    # left for the install.
    set(VELODROP_BINDIR "@VELODROP_BINDIR@")
    string(MAKE_C_IDENTIFIER "${destination}" key)
    set(staged ${CMAKE_CURRENT_BINARY_DIR}/staged/${key}/${name}.in)
    configure_file(${source} ${staged} @ONLY)
    if(IS_ABSOLUTE "${destination}")
        set(target "${destination}")
    else()
        set(target "\${CMAKE_INSTALL_PREFIX}/${destination}")
    endif()
    if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
        set(bindir "${CMAKE_INSTALL_BINDIR}")
    else()
        set(bindir "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
    endif()
    install(CODE "
        set(VELODROP_BINDIR \"${bindir}\")
        set(out \"\$ENV{DESTDIR}${target}/${name}\")
        message(STATUS \"Installing: \${out}\")
        configure_file(\"${staged}\" \"\${out}\" @ONLY)
    ")
endfunction()
