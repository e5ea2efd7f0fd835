# porch_module(NAME [SOURCES ...] [DEPS ...] [TEST_DEPS ...])
#
# One library per folder. Sources default to every *.cpp of the folder except
# *_test.cpp, *_fuzz.cpp and *_bench.cpp; SOURCES names them instead (for a
# folder that also holds a program's main), and a source named there that does
# not exist fails the build. All *_test.cpp of the folder form one GoogleTest
# program registered with CTest; each *_bench.cpp becomes a Google Benchmark
# program (PORCH_BENCH) and each *_fuzz.cpp a libFuzzer target (PORCH_FUZZ).
function(porch_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;TEST_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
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
      target_link_libraries(${bname} PRIVATE ${name} benchmark::benchmark benchmark::benchmark_main)
    endforeach()
  endif()

  if(PORCH_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/*_fuzz.cpp)
    foreach(f ${fuzzers})
      get_filename_component(fname ${f} NAME_WE)
      add_executable(${fname} ${f})
      target_link_libraries(${fname} PRIVATE ${name} -fsanitize=fuzzer)
    endforeach()
  endif()
endfunction()
