# cmake -DUI_DIR=… -DNPM=… -DSTAMP=… -DLOCK=… -P build_ui.cmake
# Builds the web interface into ../dist with npm; without an interface folder there is nothing to do.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${UI_DIR}/package.json")
  message(STATUS "No web interface at ${UI_DIR}; the placeholder page will be embedded")
  file(TOUCH "${STAMP}")
  return()
endif()
if(NOT NPM)
  message(FATAL_ERROR "npm is needed to build the web interface")
endif()
# Several build directories share one dist folder.
file(LOCK "${LOCK}" GUARD PROCESS TIMEOUT 900)
# Install from the committed lock when nothing is installed or the lock changed since.
set(installed_lock "${UI_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed_lock}" OR NOT "${installed_lock}" IS_NEWER_THAN "${UI_DIR}/package-lock.json")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()
execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "npm run build failed in ${UI_DIR}")
endif()
file(TOUCH "${STAMP}")
