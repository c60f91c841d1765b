# The error dialog and its controller (Qt); included by CMakeLists.txt of this folder.
add_library(booster_errors_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cError.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fError.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uErrorRecord.cpp)
target_include_directories(booster_errors_ui PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(booster_errors_ui PUBLIC booster_core_for_ui booster_forms Qt6::Widgets)
