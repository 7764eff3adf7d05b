# Adds a top-level folder when it exists and is selected by TELVAR_COMPONENTS.
function(telvar_add_component dir)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    return()
  endif()
  if(TELVAR_COMPONENTS)
    set(selected FALSE)
    foreach(c IN LISTS TELVAR_COMPONENTS)
      if(dir STREQUAL c OR dir MATCHES "^${c}/")
        set(selected TRUE)
      endif()
    endforeach()
    if(NOT selected)
      return()
    endif()
  endif()
  add_subdirectory(${dir})
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt.
function(telvar_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# telvar_add_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...])
# One GoogleTest program; its tests are listed when ctest runs, not at build time.
function(telvar_add_gtest name)
  if(TELVAR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()

# telvar_add_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS dir])
# With TELVAR_FUZZ (a clang build) this is a libFuzzer program that ctest runs
# for a short time; otherwise the same entry point is linked with a replay
# driver that feeds the seed corpus and deterministic mutations of it.
set(TELVAR_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzzer runs under ctest")
function(telvar_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  set(target fuzz_${name})
  if(TELVAR_FUZZ)
    add_executable(${target} ${F_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${target} PRIVATE ${F_LIBS})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}_corpus)
    add_test(NAME ${target}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
              $<TARGET_FILE:${target}> -max_total_time=${TELVAR_FUZZ_SECONDS} -rss_limit_mb=2048
              -print_final_stats=1 ${work} ${F_CORPUS})
    set_tests_properties(${target} PROPERTIES TIMEOUT 600 LABELS fuzz
      FIXTURES_REQUIRED ${target}_dir)
    add_test(NAME ${target}_mkdir COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
    set_tests_properties(${target}_mkdir PROPERTIES FIXTURES_SETUP ${target}_dir)
    if(NOT TARGET fuzzers)
      add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers ${target})
  else()
    add_executable(${target} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/testing/fuzz_replay_main.cc)
    target_link_libraries(${target} PRIVATE ${F_LIBS})
    add_test(NAME ${target}_replay COMMAND ${target} ${F_CORPUS})
    set_tests_properties(${target}_replay PROPERTIES TIMEOUT 300 LABELS fuzz)
  endif()
endfunction()

# A driver module: a shared object without the "lib" prefix, named as configured.
function(telvar_add_driver_module target output_name)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${output_name}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
endfunction()
