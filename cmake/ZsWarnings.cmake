# Our own targets build with every warning as an error; third-party code is not compiled here.
# -Wshadow: a name that hides one of an enclosing scope is easily taken for the other.
# GCC 12 at -O3 warns -Wrestrict inside std::string's operator+ ("literal" + std::string), a
# false positive of that compiler (fixed in 13), so the Release build drops that one warning there.
function(zs_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Werror
        $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
endfunction()
