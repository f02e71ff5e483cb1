# What `cmake --install` puts where, after the Filesystem Hierarchy Standard;
# the Debian package (debian/) is made from exactly this. The page, the
# keyboard layouts and the translations are built into the program, so the
# only data files are the demo track and what the desktop reads: the menu
# entry, icons, AppStream metainfo and the manual page.
include(GNUInstallDirs)

# Lower case, as commands are spelled on Linux; the program's own name stays
# QZuMusicKyrexPlug in its folders, log and messages.
set(KYREX_INSTALLED_NAME qzumusickyrexplug)
set(KYREX_INSTALLED_DATA_DIR ${CMAKE_INSTALL_FULL_DATADIR}/${KYREX_INSTALLED_NAME})
# The program tells an installed copy from one run in a build folder by the
# folder it runs from.
target_compile_definitions(kyrex_core PRIVATE
    KYREX_INSTALLED_BIN_DIR="${CMAKE_INSTALL_FULL_BINDIR}"
    KYREX_INSTALLED_DATA_DIR="${KYREX_INSTALLED_DATA_DIR}")

install(PROGRAMS $<TARGET_FILE:QZuMusicKyrexPlug>
    DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME ${KYREX_INSTALLED_NAME})
if(NOT CMAKE_CROSSCOMPILING)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/demo/demo-track.wav
                  ${CMAKE_CURRENT_BINARY_DIR}/demo/demo-track.txt
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${KYREX_INSTALLED_NAME}/demo)
endif()
install(FILES packaging/${KYREX_INSTALLED_NAME}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# SOURCE_DATE_EPOCH, when set (dpkg sets it from the changelog), gives the
# date, so the same sources give the same file.
string(TIMESTAMP kyrex_release_date "%Y-%m-%d" UTC)
file(READ packaging/${KYREX_INSTALLED_NAME}.metainfo.xml kyrex_metainfo)
string(REPLACE "@VERSION@" "${PROJECT_VERSION}" kyrex_metainfo "${kyrex_metainfo}")
string(REPLACE "@DATE@" "${kyrex_release_date}" kyrex_metainfo "${kyrex_metainfo}")
set(kyrex_metainfo_id io.github.qzumusickyrexplug)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${kyrex_metainfo_id}.metainfo.xml
    CONTENT "${kyrex_metainfo}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${kyrex_metainfo_id}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 22 24 32 48 64 128)
    install(FILES packaging/icons/${size}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME ${KYREX_INSTALLED_NAME}.png)
endforeach()
install(FILES packaging/${KYREX_INSTALLED_NAME}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
