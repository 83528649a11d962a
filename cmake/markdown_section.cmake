# Writes one section of a Markdown document as a C++ raw string literal, for a
# test that reads a table of the documents (cmake -P, from tests/CMakeLists.txt):
#   MARKDOWN  the document
#   SECTION   the section's heading line as it stands ("## A bitmap's name ...")
#   OUTPUT    the file written, to be #included where the literal goes
# The section runs from its heading to the next heading of its level. The file
# is written only when its text changes, so that a change elsewhere in the
# document recompiles nothing.
cmake_minimum_required(VERSION 3.25)
file(READ ${MARKDOWN} text)
string(FIND "${text}" "\n${SECTION}\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${MARKDOWN} has no section \"${SECTION}\"")
endif()
math(EXPR start "${start} + 1")
string(SUBSTRING "${text}" ${start} -1 section)
string(REGEX MATCH "^#+ " level "${SECTION}")
string(LENGTH "${SECTION}" heading)
string(SUBSTRING "${section}" ${heading} -1 rest)
string(FIND "${rest}" "\n${level}" end)
if(NOT end EQUAL -1)
  math(EXPR end "${end} + ${heading} + 1")
  string(SUBSTRING "${section}" 0 ${end} section)
endif()
if(section MATCHES "\\)section\"")
  message(FATAL_ERROR "the section \"${SECTION}\" holds the literal's end, )section\"")
endif()
file(WRITE ${OUTPUT}.new "R\"section(${section})section\"\n")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
