# Copies the example structure file, runs marlet on the copy with the example edit file, and
# shows the fields that changed: the listings of the backup and of the edited file, compared.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${EXAMPLES}/shapes.vrk DESTINATION ${WORK})

message("$ marlet shapes shapes.edits")
execute_process(COMMAND ${MARLET} shapes ${EXAMPLES}/shapes.edits WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "marlet ended with status ${status}")
endif()

execute_process(COMMAND ${MARLET_LIST} shapes.bak OUTPUT_FILE before.txt WORKING_DIRECTORY ${WORK})
execute_process(COMMAND ${MARLET_LIST} shapes.vrk OUTPUT_FILE after.txt WORKING_DIRECTORY ${WORK})
message("\nWhat changed (marlet-list shapes.bak, then marlet-list shapes.vrk):")
execute_process(COMMAND diff -U0 -F ^structure before.txt after.txt WORKING_DIRECTORY ${WORK})
message("\nThe edited copy is ${WORK}/shapes.vrk, its backup ${WORK}/shapes.bak.")
