# The fuzz targets and the longest input each is given.
set(ZEL_FUZZ_TARGETS chunk text bulk midi dispatch)
set(ZEL_FUZZ_MAX_LEN_chunk 4096)
set(ZEL_FUZZ_MAX_LEN_text 512)
set(ZEL_FUZZ_MAX_LEN_bulk 1024)
set(ZEL_FUZZ_MAX_LEN_midi 16384)
set(ZEL_FUZZ_MAX_LEN_dispatch 8192)
