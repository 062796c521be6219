# Shared helpers for the project's targets.

if(VARNEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VARNEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(VARNEL_FUZZ)
  # The fuzz build compiles only what the fuzz targets need: `fuzz_all`.
  add_custom_target(fuzz_all)
  # Every library is instrumented for coverage; only the fuzz targets link the libFuzzer driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every target the helpers below declare is recorded with its kind, folder,
# sources and dependencies, also when this build does not make it (fuzz
# targets, benchmarks), for the include check: a source may include only
# headers of its own library and of the libraries its target links
# (scripts/check-includes.py, run by the test command).
function(varnel_record name kind)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VARNEL_TARGETS ${name})
  set_property(GLOBAL PROPERTY VARNEL_TARGET_${name}_KIND ${kind})
  set_property(GLOBAL PROPERTY VARNEL_TARGET_${name}_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY VARNEL_TARGET_${name}_SOURCES ${ARG_SOURCES})
  set_property(GLOBAL PROPERTY VARNEL_TARGET_${name}_DEPS ${ARG_DEPS})
endfunction()

# Writes the recorded targets, one a line: name, kind, folder, sources and
# dependencies, tab-separated (lists ;-separated).
function(varnel_write_target_graph path)
  get_property(targets GLOBAL PROPERTY VARNEL_TARGETS)
  set(out "")
  foreach(t IN LISTS targets)
    get_property(kind GLOBAL PROPERTY VARNEL_TARGET_${t}_KIND)
    get_property(dir GLOBAL PROPERTY VARNEL_TARGET_${t}_DIR)
    get_property(sources GLOBAL PROPERTY VARNEL_TARGET_${t}_SOURCES)
    get_property(deps GLOBAL PROPERTY VARNEL_TARGET_${t}_DEPS)
    string(APPEND out "${t}\t${kind}\t${dir}\t${sources}\t${deps}\n")
  endforeach()
  file(WRITE ${path} "${out}")
endfunction()

# varnel_library(name SOURCES ... DEPS ...): one static library per subsystem folder.
function(varnel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  varnel_record(${name} library SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# varnel_testing_library(name SOURCES ... DEPS ...): test support of a folder
# (fixtures, oracles, comparisons) shared by its tests, fuzz targets and
# benchmarks, and by the tests of folders above it. Named `<library>_testing`.
function(varnel_testing_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  varnel_record(${name} testing SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_compile_definitions(${name} PRIVATE VARNEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# varnel_test(name SOURCES ... DEPS ...): a GoogleTest binary registered with CTest.
function(varnel_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  varnel_record(${name} test SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE VARNEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# varnel_bench(name SOURCES ... DEPS ...): a Google Benchmark binary (not a test).
function(varnel_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  varnel_record(${name} bench SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  if(NOT VARNEL_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE VARNEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# varnel_fuzz(name SOURCES ... DEPS ...): a libFuzzer target, built only with VARNEL_FUZZ.
function(varnel_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  varnel_record(${name} fuzz SOURCES ${ARG_SOURCES} DEPS ${ARG_DEPS})
  if(NOT VARNEL_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_all ${name})
endfunction()
