# Our own targets build with every warning as an error; third-party code is not compiled here.
# GCC 12 at -O3 warns -Wrestrict inside std::string's operator+ ("literal" + std::string), a
# false positive of that compiler (fixed in 13), so the Release build drops that one warning there.
function(zs_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
        $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
endfunction()
