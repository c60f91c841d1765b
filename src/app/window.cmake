# The booster window on Qt; included by CMakeLists.txt of this folder.
add_library(booster_window STATIC ${CMAKE_CURRENT_LIST_DIR}/fRiveZuruzid.cpp)
target_include_directories(booster_window PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(booster_window PUBLIC booster_app booster_errors_ui booster_forms Qt6::Widgets)
