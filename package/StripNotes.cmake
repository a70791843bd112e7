# Run by CPack on the staged files before it packages them: drops the compiler's .comment and the
# .note section from every ELF file, as Debian's dh_strip does (lintian:
# binary-has-unneeded-section). The build-id note and the debugging symbols stay.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
        continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        execute_process(COMMAND objcopy --remove-section=.comment --remove-section=.note "${file}"
                        RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "StripNotes.cmake: objcopy failed on ${file}")
        endif()
    endif()
endforeach()
