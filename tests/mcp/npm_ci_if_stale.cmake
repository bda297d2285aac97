# Installs the MCP client tests' packages exactly as package-lock.json pins them (`npm ci`) when
# node_modules is missing or older than the lockfile; otherwise does nothing. ctest runs it once, as
# the setup fixture of those tests, before any of them starts.
#   cmake -DNPM=<npm> -DDIR=<this folder> -P npm_ci_if_stale.cmake
#
# npm ci writes node_modules/.package-lock.json last, so its time says when the packages were
# installed. node_modules is shared by every build folder of the checkout: a lock beside it keeps two
# ctest runs that start at once from installing over each other.
cmake_minimum_required(VERSION 3.25)

set(lockfile "${DIR}/package-lock.json")
set(installed "${DIR}/node_modules/.package-lock.json")

function(stale out)
  if(NOT EXISTS "${installed}" OR "${lockfile}" IS_NEWER_THAN "${installed}")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

stale(needed)
if(NOT needed)
  message(STATUS "node_modules is up to date with package-lock.json")
  return()
endif()

file(LOCK "${DIR}/node_modules.lock" GUARD PROCESS TIMEOUT 300 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "cannot lock ${DIR}/node_modules.lock: ${locked}")
endif()
# Another run may have installed them while this one waited for the lock.
stale(needed)
if(needed)
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${DIR}" TIMEOUT 300 RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci in ${DIR} failed: ${result}")
  endif()
else()
  message(STATUS "node_modules was installed meanwhile by another run")
endif()
