# split_debug.cmake -- at install time, moves the debug information of each of
# KQ_SPLIT_FILES into NAME.debug beside it and strips the file, which keeps a
# .gnu_debuglink to it (KQ_OBJCOPY: the target's objcopy).
foreach(file IN LISTS KQ_SPLIT_FILES)
  if(IS_ABSOLUTE "${file}")
    set(file "$ENV{DESTDIR}${file}")
  endif()
  get_filename_component(dir "${file}" DIRECTORY)
  get_filename_component(name "${file}" NAME)
  foreach(step "--only-keep-debug;${name};${name}.debug" "--strip-all;${name}"
               "--add-gnu-debuglink=${name}.debug;${name}")
    execute_process(COMMAND ${KQ_OBJCOPY} ${step} WORKING_DIRECTORY "${dir}"
                    RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "objcopy ${step} in ${dir}: ${error}")
    endif()
  endforeach()
  message(STATUS "Stripped: ${file} (debug information in ${name}.debug)")
endforeach()
