# The Debian package (`make deb`): CPack's DEB generator over the install rules.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pulsarion)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Pulsarion maintainers <maintainers@users.noreply.c-seed-72c759a2.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link (libc, libstdc++, libieee1284, ...) come
# from dpkg-shlibdeps; the chart tool is a Python script.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The studio's page edits with the system's CodeMirror.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-matplotlib, libjs-codemirror")
# RealtimeKit, asked through libsystemd (opened only then), gives a user
# without the right to it real-time scheduling.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsystemd0, rtkit")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/postrm ${CMAKE_CURRENT_LIST_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "flash LEDs before the eyes at brain-wave frequencies")
set(CPACK_PACKAGE_DESCRIPTION [=[
Pulsarion drives a home-built light-stimulation device: two LEDs before the
eyes, one for each eye, wired to a parallel port, to GPIO lines or to PWM
channels and flashed at brain-wave frequencies (1 to 20 Hz) in planned
sessions.

pulsarion-player offers steady light, a manual strobe and three built-in
session programs; pulsarion-configurator finds which output line each LED
is wired to and writes zor.cfg; pulsarion-sim runs both on a simulated
platform (virtual clock, scripted keys, a trace of every port write).
A udev rule gives the group lp the parallel ports and the group plugdev
(gpio where the system has it) the GPIO chips and the PWM chips' files, and a
limits.d rule lets those groups have real-time scheduling for the flashing.

Warning: photosensitivity. Flashing light at these frequencies can trigger
seizures in people with photosensitive epilepsy, even in people who have
never had one before. Do not use this device if you or anyone in your
family has a history of epilepsy or seizures. Stop at once if you feel
dizzy, disoriented, or notice any twitching or altered vision.]=])
include(CPack)
