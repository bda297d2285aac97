# brv_lazy_library(TARGET SONAME soname SYMBOLS list.txt LOADER function [FALLBACK link items ...])
#
# A static library that stands in for the shared library SONAME: one call stub per function named in
# list.txt (one name a line, `#` starts a comment). Each stub jumps through a slot that first points at
# a resolver; the resolver opens SONAME, points every slot at the real function and jumps on, so runs
# that never call the library never map it. `brv::LOADER()` (header "lazy/TARGET.h") loads it ahead
# of use and returns an error naming the library when it is missing. Sources added to TARGET see the
# soname as BRV_LAZY_SONAME when the stubs are built.
#
# Only functions can be stubbed: a data symbol of the library left out of the list fails the link.
# The stubs are x86-64 Linux assembly (BRV_LAZY_STUBS); elsewhere TARGET links FALLBACK (the library
# itself) and LOADER() succeeds at once. The top-level list includes this file before any folder.
include_guard(GLOBAL)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(BRV_LAZY_STUBS TRUE)
  enable_language(ASM)
else()
  set(BRV_LAZY_STUBS FALSE)
endif()

function(brv_lazy_library target)
  cmake_parse_arguments(L "" "SONAME;SYMBOLS;LOADER" "FALLBACK" ${ARGN})
  set(_gen ${CMAKE_BINARY_DIR}/generated)
  set(_header ${_gen}/lazy/${target}.h)
  set(_table ${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp)
  set(_stubs ${CMAKE_CURRENT_BINARY_DIR}/${target}_stubs.S)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${L_SYMBOLS})

  file(CONFIGURE OUTPUT ${_header} CONTENT [[
// Generated from @L_SYMBOLS@: loads @L_SONAME@ ahead of its first call.
#pragma once

#include "base/result.h"

namespace brv {

// Ok once every listed function of @L_SONAME@ is bound; else "cannot load @L_SONAME@: reason".
Status @L_LOADER@();

}  // namespace brv
]] @ONLY)

  # TARGET_STUBBED (upper case) tells code beside the stubs which form it is built against.
  string(TOUPPER "${target}_STUBBED" _stubbed_macro)
  if(NOT BRV_LAZY_STUBS)
    file(CONFIGURE OUTPUT ${_table} CONTENT [[
// Generated: @L_SONAME@ is linked normally on this target.
#include "lazy/@target@.h"

namespace brv {

Status @L_LOADER@() { return {}; }

}  // namespace brv
]] @ONLY)
    add_library(${target} STATIC ${_table})
    target_include_directories(${target} PUBLIC ${_gen})
    target_compile_definitions(${target} PUBLIC ${_stubbed_macro}=0)
    target_link_libraries(${target} PUBLIC brv_base ${L_FALLBACK})
    return()
  endif()

  file(STRINGS ${L_SYMBOLS} _lines)
  set(_names "")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "#.*$" "" _line "${_line}")
    string(STRIP "${_line}" _line)
    if(_line STREQUAL "")
      continue()
    endif()
    if(NOT _line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${L_SYMBOLS}: not a function name: '${_line}'")
    endif()
    list(APPEND _names ${_line})
  endforeach()
  list(REMOVE_DUPLICATES _names)
  list(LENGTH _names _count)
  if(_count EQUAL 0)
    message(FATAL_ERROR "${L_SYMBOLS}: no function names")
  endif()

  set(_slots ${target}_slots)
  set(_bind ${target}_bind)
  set(_asm "# Generated from ${L_SYMBOLS}: call stubs for ${L_SONAME}.\n\t.text\n")
  set(_data "\t.data\n\t.p2align 3\n\t.globl ${_slots}\n\t.hidden ${_slots}\n${_slots}:\n")
  set(_name_list "")
  set(_i 0)
  foreach(_name IN LISTS _names)
    math(EXPR _offset "${_i} * 8")
    # The stub is hidden: only this program's own calls reach it, never another library's.
    string(APPEND _asm "\t.p2align 4\n\t.globl ${_name}\n\t.hidden ${_name}\n\t.type ${_name}, @function\n"
                       "${_name}:\n\tjmp *${_slots}+${_offset}(%rip)\n\t.size ${_name}, .-${_name}\n"
                       ".Lfirst_${_i}:\n\tmovl $${_i}, %r11d\n\tjmp .Lresolve\n")
    string(APPEND _data "\t.quad .Lfirst_${_i}\n")
    string(APPEND _name_list "    \"${_name}\",\n")
    math(EXPR _i "${_i} + 1")
  endforeach()
  # The first call of any stub: keep the argument registers (integer, vector, and %al for variadic
  # calls), load the library, then jump to the real function as if the stub had.
  string(APPEND _asm [[
	.p2align 4
.Lresolve:
	pushq %r11
	pushq %rdi
	pushq %rsi
	pushq %rdx
	pushq %rcx
	pushq %r8
	pushq %r9
	pushq %rax
	subq $136, %rsp
	movdqu %xmm0, 0(%rsp)
	movdqu %xmm1, 16(%rsp)
	movdqu %xmm2, 32(%rsp)
	movdqu %xmm3, 48(%rsp)
	movdqu %xmm4, 64(%rsp)
	movdqu %xmm5, 80(%rsp)
	movdqu %xmm6, 96(%rsp)
	movdqu %xmm7, 112(%rsp)
]])
  string(APPEND _asm "\tcall ${_bind}\n")
  string(APPEND _asm [[
	movdqu 0(%rsp), %xmm0
	movdqu 16(%rsp), %xmm1
	movdqu 32(%rsp), %xmm2
	movdqu 48(%rsp), %xmm3
	movdqu 64(%rsp), %xmm4
	movdqu 80(%rsp), %xmm5
	movdqu 96(%rsp), %xmm6
	movdqu 112(%rsp), %xmm7
	addq $136, %rsp
	popq %rax
	popq %r9
	popq %r8
	popq %rcx
	popq %rdx
	popq %rsi
	popq %rdi
	popq %r11
]])
  string(APPEND _asm "\tleaq ${_slots}(%rip), %r10\n\tjmp *(%r10,%r11,8)\n\n${_data}"
                     "\n\t.section .note.GNU-stack,\"\",@progbits\n")
  file(CONFIGURE OUTPUT ${_stubs} CONTENT "${_asm}" @ONLY)

  file(CONFIGURE OUTPUT ${_table} CONTENT [[
// Generated from @L_SYMBOLS@: the names and slots of the call stubs for @L_SONAME@.
#include <cstddef>

#include "base/lazy_library.h"
#include "lazy/@target@.h"

extern "C" __attribute__((visibility("hidden"))) void* @_slots@[];

namespace {

constexpr const char* kNames[] = {
@_name_list@};

const brv::LazyLibraryTable kTable{"@L_SONAME@", kNames, @_slots@, @_count@};

brv::LazyLibrary& library() {
  static brv::LazyLibrary lazy(kTable);
  return lazy;
}

}  // namespace

// Called by the stubs' resolver on the first call of any of them.
extern "C" __attribute__((visibility("hidden"))) void @_bind@() { library().load_or_exit(); }

namespace brv {

Status @L_LOADER@() { return library().load(); }

}  // namespace brv
]] @ONLY)

  add_library(${target} STATIC ${_table} ${_stubs})
  target_include_directories(${target} PUBLIC ${_gen})
  target_compile_definitions(${target} PRIVATE BRV_LAZY_SONAME="${L_SONAME}")
  target_compile_definitions(${target} PUBLIC ${_stubbed_macro}=1)
  target_link_libraries(${target} PUBLIC brv_base)
endfunction()
