# Runs the example programs on the bundled sample: compress with an index,
# query a rectangle with and without the index, and copy the compressed file
# back to LAS through the C++ streams.
#   cmake -DBIN=<dir of the examples> -DSAMPLE=<sample.las> -DWORK=<dir> -P run_examples.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run expected_output)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${out}${err}")
  endif()
  if(NOT out MATCHES "${expected_output}")
    message(FATAL_ERROR "${ARGN} printed\n${out}\nexpected a match of '${expected_output}'")
  endif()
  set(first_match "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# The point block of a LAS file as hex: from the 32-bit offset at byte 96.
function(point_block file result)
  file(READ ${file} offset_hex OFFSET 96 LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1" offset_hex "${offset_hex}")
  math(EXPR offset "${offset_hex}")
  file(READ ${file} block OFFSET ${offset} HEX)
  set(${result} "${block}" PARENT_SCOPE)
endfunction()

run("36430 points compressed into" ${BIN}/compress_las ${SAMPLE} ${WORK}/sample.mrx)
if(NOT EXISTS ${WORK}/sample.lax)
  message(FATAL_ERROR "compress_las wrote no spatial index")
endif()

# The index only skips points far from the rectangle: both queries agree.
set(rectangle 636000 215500 636500 216000)
run("^([1-9][0-9]*) of 36430 points inside, spatial index used\n$"
    ${BIN}/query_rectangle ${WORK}/sample.mrx ${rectangle})
set(indexed_count ${first_match})
configure_file(${WORK}/sample.mrx ${WORK}/plain.mrx COPYONLY)
run("^${indexed_count} of 36430 points inside, spatial index not used\n$"
    ${BIN}/query_rectangle ${WORK}/plain.mrx ${rectangle})

run("^36430 points copied into" ${BIN}/stream_copy ${WORK}/sample.mrx ${WORK}/copy.las)
point_block(${SAMPLE} original)
point_block(${WORK}/copy.las copied)
if(NOT original STREQUAL copied)
  message(FATAL_ERROR "the points of ${WORK}/copy.las differ from ${SAMPLE}")
endif()
