# Imports CONFIGURATION into a fresh installation home HOME and runs
# "telvarconfig check" on it; fails with the problems it printed.
file(REMOVE_RECURSE ${HOME})
file(MAKE_DIRECTORY ${HOME}/database)
execute_process(COMMAND ${TELVARCONFIG} --home ${HOME} import ${CONFIGURATION}
  RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "import of ${CONFIGURATION} failed: ${error}")
endif()
execute_process(COMMAND ${TELVARCONFIG} --home ${HOME} check
  RESULT_VARIABLE result OUTPUT_VARIABLE problems ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "telvarconfig check of ${CONFIGURATION} found problems:\n${problems}${error}")
endif()
message(STATUS "${CONFIGURATION}: no problems")
