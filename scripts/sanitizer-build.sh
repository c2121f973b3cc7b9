# Sourced by scripts/test and scripts/fuzz: the one sanitizer build, in
# build-sanitize/. Clang with AddressSanitizer, UBSan and the fuzzer's
# coverage, so that a single compilation serves every test and every fuzz
# harness; -O1 with line tables only is what the sanitizers' reports need and
# far quicker to build than -O2 with full debug information.
# The compilers are named rather than taken from CC and CXX, so that a folder
# configured by an older script with GCC is configured again with clang.
sanitizer_build=build-sanitize
sanitizer_cmake_args=(
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DTAVIO_SANITIZE=ON -DTAVIO_FUZZ=ON
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only"
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only"
  # Test code itself unoptimised and without the fuzzer's coverage: a third
  # quicker to build, and the tests spend their time in the libraries.
  -DTAVIO_TEST_COMPILE_OPTIONS="-O0;-gline-tables-only;-fno-sanitize=fuzzer-no-link"
)

# A folder configured with another compiler (GCC, by scripts before the switch
# to clang) starts afresh: CMake cannot change a folder's compiler in place.
sanitizer_forget_other_compiler() {
  local cache="$sanitizer_build/CMakeCache.txt"
  if [ -f "$cache" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$cache"; then
    echo "== $sanitizer_build was configured with another compiler: configuring it afresh"
    rm -rf "$sanitizer_build/CMakeCache.txt" "$sanitizer_build/CMakeFiles"
  fi
}
