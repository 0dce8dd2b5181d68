# Makes what the packaging tests look at, afresh: an install into a prefix
# (WHAT=install) or the Debian package (WHAT=deb), under DIR.
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
if(WHAT STREQUAL "install")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${DIR} --strip
    COMMAND_ERROR_IS_FATAL ANY)
else()
  execute_process(COMMAND ${CPACK} --config ${BUILD}/CPackConfig.cmake -G DEB -B ${DIR}
    COMMAND_ERROR_IS_FATAL ANY)
endif()
