# Included right after project() by scripts/check-windows.sh: the Windows
# cross build compiles against the host's Qt 5 headers and moc, and links
# nothing that needs Qt. CMake still wants a Windows import library on every
# imported Qt target; the host's library file stands in for it, since no
# program that links Qt is built.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network WebSockets)
foreach(component Core Gui Widgets Network WebSockets)
    get_target_property(host_library Qt5::${component} IMPORTED_LOCATION_RELEASE)
    set_target_properties(Qt5::${component} PROPERTIES IMPORTED_IMPLIB "${host_library}")
endforeach()
