# Whether a folder (path relative to the top) is selected by TELVAR_COMPONENTS.
# An entry selects itself, the folders above it, and the folders below it,
# unless another entry names a folder below it: "core;core/schedule" builds
# core and only its schedule area, "core" alone builds all of core.
function(telvar_selected rel out)
  set(selected FALSE)
  if(NOT TELVAR_COMPONENTS)
    set(selected TRUE)
  endif()
  foreach(e IN LISTS TELVAR_COMPONENTS)
    string(FIND "${e}/" "${rel}/" at_e)
    string(FIND "${rel}/" "${e}/" at_r)
    if(at_e EQUAL 0)
      set(selected TRUE)  # rel is the entry or above it
    elseif(at_r EQUAL 0)
      set(narrowed FALSE)
      foreach(o IN LISTS TELVAR_COMPONENTS)
        string(FIND "${o}" "${e}/" at_o)
        if(at_o EQUAL 0)
          set(narrowed TRUE)
        endif()
      endforeach()
      if(NOT narrowed)
        set(selected TRUE)
      endif()
    endif()
  endforeach()
  set(${out} ${selected} PARENT_SCOPE)
endfunction()

# Adds a top-level folder when it exists and is selected by TELVAR_COMPONENTS.
function(telvar_add_component dir)
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    return()
  endif()
  telvar_selected(${dir} selected)
  if(selected)
    add_subdirectory(${dir})
  endif()
endfunction()

# Adds every selected sub-folder of the current folder that has a CMakeLists.txt.
function(telvar_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      telvar_selected(${here}/${child} selected)
      if(selected)
        add_subdirectory(${child})
      endif()
    endif()
  endforeach()
endfunction()

# telvar_add_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...])
# One GoogleTest program; its tests are listed when ctest runs, not at build time.
# In a fuzz build the program is defined but not built and no test is listed.
function(telvar_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(TELVAR_FUZZ)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    return()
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
  # Static libraries linked in stay private to the module.
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
endfunction()

# telvar_add_dialogs_companion(<target> <module output name> <sources...>)
# The dialogs companion of the runtime driver module <module output name>
# ("QX_SMS"): "QX_SMS_dialogs.so" beside it, which the module's four
# _QxDrv_Edit… exports load and forward to (drivers/toolkit/dialogs_companion.h).
# Only the companion links Qt (through telvar_driver_dialogs); it is installed
# with the window programs. Without the dialogs library (no Qt, or gui/ not
# selected) nothing is made and TARGET <target> stays false, so callers guard
# their tests with if(TARGET <target>).
function(telvar_add_dialogs_companion target output_name)
  if(NOT TARGET telvar_driver_dialogs)
    return()
  endif()
  telvar_add_driver_module(${target} ${output_name}_dialogs ${ARGN})
  target_link_libraries(${target} PRIVATE telvar_driver_dialogs)
  telvar_install_gui(${target})
endfunction()

# telvar_add_gui_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...])
# A GoogleTest program for windows and dialogs: its main creates the
# QApplication on the "offscreen" platform, so it runs without a display
# server; leaks inside the system's font and graphics libraries are not ours.
function(telvar_add_gui_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(TELVAR_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} telvar_gui_test_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "gui;${T_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/testing/lsan_gui.supp")
endfunction()

# telvar_add_dialogs_gtest(<name> MODULE <module target> COMPANION <companion target>
#                          DEFINE <macro> SOURCES ... [LIBS ...])
# The dialog tests of a driver, which open the dialogs through the runtime
# module's edit exports as the editor does: a gui test program linked with the
# dialog harness (drivers/toolkit/dialogs/testing), built after the module and
# its dialogs companion, with <macro> defined to the module's file. Nothing is
# made when the companion is not (no Qt, or gui/ not selected).
function(telvar_add_dialogs_gtest name)
  cmake_parse_arguments(D "" "MODULE;COMPANION;DEFINE" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET ${D_COMPANION})
    return()
  endif()
  telvar_add_gui_gtest(${name} SOURCES ${D_SOURCES} LIBS telvar_driver_dialogs_testing ${D_LIBS})
  if(NOT TARGET ${name})
    return()
  endif()
  add_dependencies(${name} ${D_MODULE} ${D_COMPANION})
  target_compile_definitions(${name} PRIVATE ${D_DEFINE}="$<TARGET_FILE:${D_MODULE}>")
endfunction()
