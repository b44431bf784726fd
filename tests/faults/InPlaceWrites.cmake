# The in-place writes under faults: tag writes into existing files, the settings store and
# "Syncs.bin". faults_op performs one of them per run; the driver runs it under the
# preload library and under SIGKILL.
add_executable(faults_op FaultOpTool.cpp)
target_link_libraries(faults_op PRIVATE modules orbisync_destinations sync selftest engine)
target_include_directories(faults_op PRIVATE ${PROJECT_SOURCE_DIR})

orbisync_add_gtest(faults_inplace_tests
  SOURCES
    FaultDriver.cpp
    InPlaceWriteFaultsTest.cpp
    FileListWritesTest.cpp
    FolderCopyWritesTest.cpp
  LIBS modules sync selftest engine
  LONG faults)
add_dependencies(faults_inplace_tests faults_op orbisync_faultinject)
target_compile_definitions(faults_inplace_tests PRIVATE
  ORBISYNC_FAULT_LIBRARY="$<TARGET_FILE:orbisync_faultinject>"
  FAULTS_OP_TOOL="$<TARGET_FILE:faults_op>")
if(ORBISYNC_ASAN_RUNTIME)
  target_compile_definitions(faults_inplace_tests PRIVATE ORBISYNC_ASAN_RUNTIME="${ORBISYNC_ASAN_RUNTIME}")
endif()
