# porch_module(NAME [SOURCES ...] [DEPS ...] [TEST_DEPS ...])
#
# One library per folder. Sources default to every *.cpp of the folder except
# *_test.cpp, *_fuzz.cpp and *_bench.cpp; SOURCES names them instead (for a
# folder that also holds a program's main), and a source named there that does
# not exist fails the build. All *_test.cpp of the folder form one GoogleTest
# program registered with CTest; each *_bench.cpp becomes a Google Benchmark
# program (PORCH_BENCH), both linked with TEST_DEPS, and each *_fuzz.cpp a fuzz
# target (porch_fuzz_target).
function(porch_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;TEST_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  porch_record_layer(${name} DEPS ${M_DEPS} TEST_DEPS ${M_TEST_DEPS})
  if(M_SOURCES)
    list(TRANSFORM M_SOURCES PREPEND ${dir}/ OUTPUT_VARIABLE srcs)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${M_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${M_DEPS} Threads::Threads)
  endif()

  if(PORCH_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
    if(tests)
      add_executable(${name}_test ${tests})
      target_link_libraries(${name}_test PRIVATE ${name} ${M_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      add_test(NAME ${name} COMMAND ${name}_test WORKING_DIRECTORY ${dir})
    endif()
  endif()

  if(PORCH_BENCH)
    file(GLOB benches CONFIGURE_DEPENDS ${dir}/*_bench.cpp)
    foreach(b ${benches})
      get_filename_component(bname ${b} NAME_WE)
      add_executable(${bname} ${b})
      target_link_libraries(${bname} PRIVATE ${name} ${M_TEST_DEPS} benchmark::benchmark
                            benchmark::benchmark_main)
    endforeach()
  endif()

  file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/*_fuzz.cpp)
  foreach(f ${fuzzers})
    porch_fuzz_target(${name} ${f})
  endforeach()
endfunction()

# porch_fuzz_target(LIBRARY SOURCE)
#
# SOURCE, a NAME_fuzz.cpp that defines LLVMFuzzerTestOneInput over LIBRARY,
# keeps its inputs in fuzz/NAME/ beside it: seeds, and every input a fuzzer
# once found a fault with (named regression-*). Under PORCH_FUZZ it is a
# libFuzzer program (NAME_fuzz, run with that folder as its corpus). In the
# ASan/UBSan test build it is also a replay program (NAME_fuzz_replay) that
# feeds each of those inputs to the target once, registered with CTest, so a
# fault a fuzzer found stays found; the folder must exist and hold inputs.
function(porch_fuzz_target library source)
  get_filename_component(fname ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" input ${fname})
  set(inputs ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${input})
  if(PORCH_FUZZ)
    add_executable(${fname} ${source})
    target_link_libraries(${fname} PRIVATE ${library} -fsanitize=fuzzer)
  elseif(PORCH_TESTS AND PORCH_SANITIZE)
    if(NOT IS_DIRECTORY ${inputs})
      message(FATAL_ERROR "${source}: its inputs belong in ${inputs}")
    endif()
    add_executable(${fname}_replay ${source})
    target_link_libraries(${fname}_replay PRIVATE ${library} porch_fuzz_replay_main)
    add_test(NAME ${fname}_replay COMMAND ${fname}_replay ${inputs})
  endif()
endfunction()

# The main shared by every replay program.
if(PORCH_TESTS AND PORCH_SANITIZE AND NOT PORCH_FUZZ)
  add_library(porch_fuzz_replay_main OBJECT ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
endif()

# porch_record_layer(MODULE [DEPS ...] [TEST_DEPS ...])
#
# Notes that the files of the current folder belong to MODULE and may
# include the headers of DEPS (and, in test code, of TEST_DEPS), each with
# what those may include in turn. porch_module calls it; a folder whose
# program links more modules than its library calls it again with those.
# porch_write_layers writes what was noted for the layer check
# (tests/layers).
function(porch_record_layer name)
  cmake_parse_arguments(L "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  list(JOIN L_DEPS " " deps)
  list(JOIN L_TEST_DEPS " " testDeps)
  set_property(GLOBAL APPEND PROPERTY PORCH_LAYERS "${name} ${rel} deps ${deps} test ${testDeps}")
endfunction()

# porch_write_layers(FILE): one line per porch_record_layer call:
# "MODULE FOLDER deps DEP... test TEST_DEP...".
function(porch_write_layers file)
  get_property(layers GLOBAL PROPERTY PORCH_LAYERS)
  list(JOIN layers "\n" text)
  file(WRITE ${file} "${text}\n")
endfunction()
