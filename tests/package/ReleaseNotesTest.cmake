# Runs package/ReleaseNotes.cmake as the package build does, for the changelog's own version and for
# another, and checks what the changelog and the metainfo then say.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch folder> -P ReleaseNotesTest.cmake
set(script ${SOURCE_DIR}/package/ReleaseNotes.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(READ ${SOURCE_DIR}/package/changelog source_changelog)
string(REGEX MATCH "^pellor \\(([^)]+)\\)" top "${source_changelog}")
set(top_version ${CMAKE_MATCH_1})

function(run version out)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=1800000000 ${CMAKE_COMMAND} -DVERSION=${version}
                -DCHANGELOG=${SOURCE_DIR}/package/changelog -DCHANGELOG_OUT=${out}/changelog
                -DMETAINFO=${SOURCE_DIR}/package/pellor.metainfo.xml.in -DMETAINFO_OUT=${out}/metainfo.xml
                -P ${script}
        RESULT_VARIABLE status ERROR_VARIABLE errors)
    set(status ${status} PARENT_SCOPE)
    set(errors "${errors}" PARENT_SCOPE)
endfunction()

# Fails the test with WHAT unless CONDITION (an if() condition, as text) holds.
function(expect condition what)
    cmake_language(EVAL CODE "if(NOT (${condition}))\n message(SEND_ERROR [=[${what}]=])\nendif()")
endfunction()

# The changelog's own version: the changelog goes as it is, and the metainfo names its releases.
run(${top_version} ${WORK_DIR}/same)
expect("status EQUAL 0" "the changelog's own version failed: ${errors}")
file(READ ${WORK_DIR}/same/changelog same)
expect("same STREQUAL source_changelog" "the changelog of its own version ${top_version} was changed")
file(READ ${WORK_DIR}/same/metainfo.xml metainfo)
string(FIND "${metainfo}" "<release version=\"${top_version}\"" at)
expect("at GREATER -1" "the metainfo has no release ${top_version}")

# Another version: an entry of it on top, dated at SOURCE_DATE_EPOCH, and its release first in the
# metainfo, the older ones after it; nothing left unreplaced.
run(7.3.1 ${WORK_DIR}/other)
expect("status EQUAL 0" "version 7.3.1 failed: ${errors}")
file(READ ${WORK_DIR}/other/changelog other)
string(FIND "${other}" "pellor (7.3.1) stable; urgency=medium\n" at)
expect("at EQUAL 0" "the changelog of 7.3.1 starts with another entry:\n${other}")
string(FIND "${other}" " -- Pellor developers <dev@pellor.net>  Fri, 15 Jan 2027 08:00:00 +0000\n\n${source_changelog}" at)
expect("at GREATER 0" "the entry of 7.3.1 is not dated at SOURCE_DATE_EPOCH before the older entries:\n${other}")
file(READ ${WORK_DIR}/other/metainfo.xml metainfo)
string(FIND "${metainfo}" "<release version=\"7.3.1\" date=\"2027-01-15\"/>" new_at)
string(FIND "${metainfo}" "<release version=\"${top_version}\"" old_at)
expect("new_at GREATER -1" "the metainfo of 7.3.1 has no release 7.3.1 of 2027-01-15:\n${metainfo}")
expect("old_at GREATER new_at" "the metainfo of 7.3.1 does not list ${top_version} after it:\n${metainfo}")
expect("NOT metainfo MATCHES \"@[A-Z_]+@\"" "the metainfo keeps a placeholder:\n${metainfo}")

# Run again, the changelog file is left as it is (its time too): no rebuild of the package's files.
file(TIMESTAMP ${WORK_DIR}/other/changelog before "%s")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
run(7.3.1 ${WORK_DIR}/other)
file(TIMESTAMP ${WORK_DIR}/other/changelog after "%s")
expect("before STREQUAL after" "a second run rewrote the same changelog")

# A version Debian would refuse is refused here, with the reason.
run("7 3" ${WORK_DIR}/bad)
expect("NOT status EQUAL 0" "the version \"7 3\" was taken")
expect("errors MATCHES \"is not a Debian version\"" "the refusal of \"7 3\" does not say why: ${errors}")
