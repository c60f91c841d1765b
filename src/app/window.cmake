# The booster window on Qt and the plugin module around it; included by CMakeLists.txt of
# this folder.
add_library(booster_window STATIC ${CMAKE_CURRENT_LIST_DIR}/fRiveZuruzid.cpp)
target_include_directories(booster_window PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(booster_window PUBLIC booster_core_for_ui booster_errors_ui booster_forms Qt6::Widgets)

# rivezuruzid-window.so / .dll beside the program: the window, the error dialog, the
# controller and the form support, behind the plugin's one C entry point.
add_library(rivezuruzid-window MODULE
  ${CMAKE_CURRENT_LIST_DIR}/uWindowPluginEntry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uInteractiveMode_qt.cpp)
set_target_properties(rivezuruzid-window PROPERTIES
  PREFIX ""
  BOOSTER_BINDS_TO_PROGRAM ON
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  CXX_VISIBILITY_PRESET hidden)
# On Windows the plugin links the program's import library; elsewhere the loader binds it.
target_link_libraries(rivezuruzid-window PRIVATE booster_window rivezuruzid)
