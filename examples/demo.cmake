# Copies the example structure file, checks the example edit file against it, runs marlet on the
# copy, and shows the fields that changed between the backup and the edited file.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${EXAMPLES}/shapes.vrk DESTINATION ${WORK})

message("$ marlet-check shapes shapes.edits")
execute_process(COMMAND ${MARLET_CHECK} shapes ${EXAMPLES}/shapes.edits WORKING_DIRECTORY ${WORK})

message("\n$ marlet shapes shapes.edits")
execute_process(COMMAND ${MARLET} shapes ${EXAMPLES}/shapes.edits WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "marlet ended with status ${status}")
endif()

message("\n$ marlet-list --diff shapes.bak shapes.vrk")
execute_process(COMMAND ${MARLET_LIST} --diff shapes.bak shapes.vrk WORKING_DIRECTORY ${WORK})
message("\nThe edited copy is ${WORK}/shapes.vrk, its backup ${WORK}/shapes.bak.")
