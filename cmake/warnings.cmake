# Warnings that every target of ours is built with.
function(celdump_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast
    -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference -Wformat=2)
  if(CELDUMP_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
