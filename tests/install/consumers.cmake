# The install test (see CMakeLists.txt). Every step runs what a user would run.
file(REMOVE_RECURSE ${WORK})
set(staged ${WORK}/staged)
set(prefix ${WORK}/moved)

# Runs a command; fails the test on a non-zero exit. Its output goes to |out|.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}\nfailed (${status}):\n${stdout}${stderr}")
  endif()
  set(out "${stdout}" PARENT_SCOPE)
endfunction()

function(expect_equal what got expected)
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "${what}: got '${got}', expected '${expected}'")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staged})
# Nothing installed may remember where it was installed.
file(RENAME ${staged} ${prefix})

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
if(NOT EXISTS ${prefix}/${LIBDIR}/libmorlix.so.${major})
  message(FATAL_ERROR "no libmorlix.so.${major} (the SONAME) in ${prefix}/${LIBDIR}")
endif()
file(STRINGS ${prefix}/include/morlix.h header_version REGEX "^#define MORLIX_VERSION_STRING ")
expect_equal("version of the installed morlix.h" "${header_version}"
  "#define MORLIX_VERSION_STRING \"${VERSION}\"")

# 1. A C99 program built with the flags pkg-config gives.
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run(${PKG_CONFIG} --modversion morlix)
string(STRIP "${out}" pc_version)
expect_equal("pkg-config --modversion morlix" "${pc_version}" "${VERSION}")
run(${PKG_CONFIG} --cflags --libs morlix)
separate_arguments(pc_flags UNIX_COMMAND "${out}")
separate_arguments(consumer_flags UNIX_COMMAND "${CONSUMER_FLAGS}")
run(${C_COMPILER} -std=c99 -pedantic -Wall -Wextra -Werror ${consumer_flags}
  ${SOURCE_DIR}/examples/compress_las.c ${pc_flags} -o ${WORK}/compress_las)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR}
  ${WORK}/compress_las ${SAMPLE} ${WORK}/sample.mrx)

# 2. A C++ build that finds the package by its prefix.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK}/examples -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  "-DCMAKE_C_FLAGS=${CONSUMER_FLAGS}" "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}")
if(NOT out MATCHES "using morlix ${VERSION} from ${prefix}/")
  message(FATAL_ERROR "find_package(morlix) did not find ${VERSION} in ${prefix}:\n${out}")
endif()
run(${CMAKE_COMMAND} --build ${WORK}/examples --target stream_copy)
run(${WORK}/examples/stream_copy ${WORK}/sample.mrx ${WORK}/copy.las)

# 3. The installed tool, with no help finding its library.
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${prefix}/${BINDIR}/morlix --version)
if(NOT out MATCHES "^morlix ${VERSION} \\(build [0-9]+\\)\n$")
  message(FATAL_ERROR "morlix --version printed '${out}', expected version ${VERSION}")
endif()
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${prefix}/${BINDIR}/morlix verify ${WORK}/sample.mrx)
