# The changelog and AppStream metainfo of the version being built, so that what the package says
# is what it carries. Included by package/CMakeLists.txt at configure time, or run on its own:
#   cmake -DVERSION=1.0.1 -DCHANGELOG=changelog -DCHANGELOG_OUT=out/changelog
#         -DMETAINFO=pellor.metainfo.xml.in -DMETAINFO_OUT=out/pellor.metainfo.xml -P ReleaseNotes.cmake
# When the changelog's newest entry is of another version, an entry for VERSION goes on top, dated
# now (or at SOURCE_DATE_EPOCH, for a reproducible build). The metainfo's @PELLOR_RELEASES@ becomes
# one <release> per changelog entry, newest first, as AppStream wants them.
foreach(required VERSION CHANGELOG CHANGELOG_OUT METAINFO METAINFO_OUT)
    if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
        message(FATAL_ERROR "ReleaseNotes.cmake: ${required} is not given")
    endif()
endforeach()
if(NOT VERSION MATCHES "^[0-9][0-9A-Za-z.+~]*$")
    message(FATAL_ERROR "ReleaseNotes.cmake: \"${VERSION}\" is not a Debian version")
endif()

file(READ "${CHANGELOG}" changelog)
if(NOT changelog MATCHES "^pellor \\(([^)]+)\\)")
    message(FATAL_ERROR "ReleaseNotes.cmake: ${CHANGELOG} does not start with an entry of pellor")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
    string(CONCAT changelog
        "pellor (${VERSION}) stable; urgency=medium\n\n"
        "  * Version ${VERSION} of the programs.\n\n"
        " -- Pellor developers <dev@pellor.net>  ${date}\n\n"
        "${changelog}")
endif()
# Written only when it changes, so that a reconfigure does not rebuild the package's files.
set(written "")
if(EXISTS "${CHANGELOG_OUT}")
    file(READ "${CHANGELOG_OUT}" written)
endif()
if(NOT written STREQUAL changelog)
    file(WRITE "${CHANGELOG_OUT}" "${changelog}")
endif()

# Each entry's version from its first line and its date from its trailer line.
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(PELLOR_RELEASES "")
string(REGEX MATCHALL "(^|\n)pellor \\([^)]+\\)|\n -- [^\n]*  [A-Z][a-z][a-z], [0-9]+ [A-Z][a-z][a-z] [0-9]+"
       lines "${changelog}")
set(entry_version "")
foreach(line IN LISTS lines)
    if(line MATCHES "pellor \\(([^)]+)\\)")
        set(entry_version "${CMAKE_MATCH_1}")
    elseif(line MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+)$" AND entry_version)
        set(day "${CMAKE_MATCH_1}")
        set(year "${CMAKE_MATCH_3}")
        list(FIND months "${CMAKE_MATCH_2}" month)
        math(EXPR month "${month} + 1")
        foreach(part day month)
            string(REGEX REPLACE "^0" "" ${part} "${${part}}")
            if(${part} LESS 10)
                set(${part} "0${${part}}")
            endif()
        endforeach()
        string(APPEND PELLOR_RELEASES "    <release version=\"${entry_version}\" date=\"${year}-${month}-${day}\"/>\n")
        set(entry_version "")
    endif()
endforeach()
string(REGEX REPLACE "\n$" "" PELLOR_RELEASES "${PELLOR_RELEASES}")
string(REGEX REPLACE "^    " "" PELLOR_RELEASES "${PELLOR_RELEASES}")
configure_file("${METAINFO}" "${METAINFO_OUT}" @ONLY NEWLINE_STYLE UNIX)
