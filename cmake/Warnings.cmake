# Warnings for the project's own targets.
function(vadrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
