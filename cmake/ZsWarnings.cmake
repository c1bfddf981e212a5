# Our own targets build with every warning as an error; third-party code is not compiled here.
function(zs_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()
