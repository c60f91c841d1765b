# booster_add_gtest(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable; every test case becomes its own CTest entry. The tests learn
# where the built programs are through BOOSTER_BIN_DIR and where their fixtures are through
# BOOSTER_SOURCE_DIR; the shared helpers of tests/support are on their include path.
include(GoogleTest)

function(booster_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    BOOSTER_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    BOOSTER_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(CMAKE_CROSSCOMPILING)
    # One entry per program, started through CMAKE_CROSSCOMPILING_EMULATOR (Wine): a start
    # costs far more there than a test case.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "BOOSTER_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;BOOSTER_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  endif()
endfunction()

# booster_add_qttest(<name> TEST <ctest name> SOURCES <files...> LIBS <targets...>)
# One QtTest executable, run as one CTest entry on Qt's offscreen platform.
function(booster_add_qttest name)
  cmake_parse_arguments(ARG "" "TEST" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  add_test(NAME ${ARG_TEST} COMMAND ${name})
  set_tests_properties(${ARG_TEST} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
