# Warnings that every target of ours is built with. The presets make them
# errors (CMAKE_COMPILE_WARNING_AS_ERROR).
function(celdump_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wold-style-cast
    -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference -Wformat=2)
endfunction()
