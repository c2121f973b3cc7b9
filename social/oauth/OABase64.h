#pragma once
// Base64 (RFC 4648 alphabet, "=" filling the last group) into a caller's
// buffer, with a CR LF after every 72 output characters.

#include <cstddef>

namespace social {

// Output length for `inputLength` bytes: with q = 4 * ceil(n / 3) characters,
// (q / 72) * 74 + q % 72 (each full line of 72 takes 74 bytes with its CR LF).
std::size_t EstimateBas64EncodedDataSize(std::size_t inputLength);

// Encodes into `output`. On entry *outputLength is the buffer's size; when it
// is below the estimate nothing is written and the answer is false; otherwise
// *outputLength becomes the estimate. No NUL is appended.
bool Base64EncodeData(const void* input, std::size_t inputLength, char* output, std::size_t* outputLength);

}  // namespace social
