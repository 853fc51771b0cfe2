# What a desktop and Debian expect beside the programs: icons at the theme's sizes, AppStream
# data, manual pages, the copyright and changelog, and the Debian package made by CPack.
# The version is the project's; the release date of that version is kept here.
set(VEK_RELEASE_DATE 2026-12-16)
set(VEK_APPSTREAM_ID com.example.zelvo.vekcontroller)
# A comma would split the Maintainer field into two contacts, so the name goes without one.
set(VEK_MAINTAINER "Zelvo Inc. <support@zelvo.example.com>")
set(VEK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vek-controller)
set(vek_packaging_out ${CMAKE_BINARY_DIR}/packaging)

# The Debian changelog's trailer wants the date in RFC 2822 form, day of the week included.
execute_process(COMMAND date -u -R -d "${VEK_RELEASE_DATE}"
                OUTPUT_VARIABLE VEK_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

# Manual pages and the changelog are installed compressed; gzip -n leaves out the name and
# time, so the same sources give the same bytes.
function(vek_configure_gzipped source output)
    configure_file(${source} ${vek_packaging_out}/${output} @ONLY)
    execute_process(COMMAND gzip -9nkf ${vek_packaging_out}/${output} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

set(vek_packaging_src ${CMAKE_CURRENT_LIST_DIR})
# roff writes a hyphen that is meant as one "\-".
string(REPLACE "-" "\\-" VEK_COPYRIGHT_YEARS_ROFF "${VEK_COPYRIGHT_YEARS}")
configure_file(${vek_packaging_src}/copyright.in ${vek_packaging_out}/copyright @ONLY)
vek_configure_gzipped(${vek_packaging_src}/vek-controller.1.in vek-controller.1)
vek_configure_gzipped(${vek_packaging_src}/vek-wheel-sim.1.in vek-wheel-sim.1)
vek_configure_gzipped(${vek_packaging_src}/vek-wheeld.1.in vek-wheeld.1)
vek_configure_gzipped(${vek_packaging_src}/indi_vek_wheel.1.in indi_vek_wheel.1)
# The driver list names the device as the driver defines it unless its settings say otherwise.
set(VEK_INDI_DEVICE "VEK Solvane")
configure_file(${vek_packaging_src}/indi_vek_wheel.xml.in ${vek_packaging_out}/indi_vek_wheel.xml
               @ONLY)
vek_configure_gzipped(${vek_packaging_src}/changelog.in changelog)
configure_file(${vek_packaging_src}/${VEK_APPSTREAM_ID}.metainfo.xml.in
               ${vek_packaging_out}/${VEK_APPSTREAM_ID}.metainfo.xml @ONLY)

install(TARGETS vek-wheel-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The 32-pixel icon is installed with the program; these are the theme's other sizes.
foreach(size 16 24 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/${size}x${size}/vek-controller.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/scalable/vek-controller.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${vek_packaging_out}/${VEK_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${vek_packaging_out}/vek-controller.1.gz ${vek_packaging_out}/vek-wheel-sim.1.gz
              ${vek_packaging_out}/vek-wheeld.1.gz ${vek_packaging_out}/indi_vek_wheel.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where INDI clients (Ekos's profile editor, the Web Manager) read the drivers they offer.
install(FILES ${vek_packaging_out}/indi_vek_wheel.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/indi)
# The service's unit, where systemd looks for the units of packages; an example of its
# settings file beside the other documents.
install(FILES ${vek_packaging_src}/vek-wheeld@.service DESTINATION lib/systemd/system)
install(FILES ${vek_packaging_src}/vek-wheeld.ini DESTINATION ${VEK_DOC_DIR}/examples)
install(FILES ${vek_packaging_out}/copyright ${vek_packaging_out}/changelog.gz
        DESTINATION ${VEK_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vek-controller)
set(CPACK_PACKAGE_VENDOR "Zelvo, Inc.")
set(CPACK_PACKAGE_CONTACT "${VEK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control panel for the Zelvo VEK five-position filter wheel")
set(CPACK_PACKAGE_DESCRIPTION [=[
VEK Controller drives the Zelvo VEK Solvane filter wheel, which holds
five optical filters, over an RS-232 serial line or a USB serial
adapter. Its window imitates the wheel's hand panel: a display that
shows the filter in the light path and flashes while the wheel moves,
CONNECT, HOME, BACK and NEXT, and an ON/OFF lamp.

It reads the wheel's identity letter and five filter names, renames
filters, sends the names back to the wheel, and warns when the wheel
stops answering. The package also holds vek-wheel-sim, a simulated
wheel on a pseudo-terminal, to try the program without the hardware.

vek-wheeld runs the same controller without a window and serves the
wheel to imaging software over the network, as a systemd service on
a computer without a display. indi_vek_wheel is the wheel's INDI
driver, which an INDI server such as the one KStars/Ekos starts runs
from its list of filter wheels.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The architecture the programs are built for, which in a cross build is not the machine's:
# Debian's name for the compiler's multiarch triplet (aarch64-linux-gnu is arm64).
# dpkg-shlibdeps then finds that architecture's libraries by the programs' own ELF class.
if(CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -q DEB_HOST_ARCH
                    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://www.zelvo-inc.example/)
# Libraries come from dpkg-shlibdeps; the fonts are the designed faces' stand-ins, which
# the window asks for by name and so no library link reveals.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-liberation, fonts-dejavu-core, fonts-urw-base35, fonts-inter, fonts-cabin")
# Without it Qt falls back to X11 through XWayland on a Wayland desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
include(CPack)
