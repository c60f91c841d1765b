# The booster window on Qt and the interactive mode that shows it; included by
# CMakeLists.txt of this folder.
add_library(booster_window STATIC ${CMAKE_CURRENT_LIST_DIR}/fRiveZuruzid.cpp)
target_include_directories(booster_window PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(booster_window PUBLIC booster_app booster_errors_ui booster_forms Qt6::Widgets)

# The program's interactive mode is the one with the window.
set(BOOSTER_INTERACTIVE_MODE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/uInteractiveMode_qt.cpp)
