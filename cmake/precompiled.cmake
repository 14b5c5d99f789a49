# Precompiled headers. Most of a native file's compile time went to parsing the same headers
# again (the standard library and nlohmann-json everywhere, GoogleTest in every suite), in
# both the normal and the sanitizer build. Each is parsed once per build instead: the
# program's library precompiles them, the fuzz targets reuse its copy,
# and the suites share one copy that adds GoogleTest. Sources still include what they use.
set(TESSELLON_PRECOMPILED
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstring>
  <filesystem> <fstream> <functional> <future> <map> <memory> <mutex> <optional> <set>
  <sstream> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <nlohmann/json.hpp>)

# ccache does not cache files compiled with a precompiled header, and its hits are quicker
# still, so a build through ccache goes without them unless asked.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(precompile_default OFF)
else()
  set(precompile_default ON)
endif()
option(TESSELLON_PRECOMPILE "Precompile the headers most files include" ${precompile_default})

# tessellon_precompile(<target> [extra headers...]) precompiles the shared headers (and the
# extra ones) for <target>; tessellon_reuse_precompiled(<target> <from>) reuses <from>'s.
function(tessellon_precompile target)
  if(TESSELLON_PRECOMPILE)
    target_precompile_headers(${target} PRIVATE ${TESSELLON_PRECOMPILED} ${ARGN})
  endif()
endfunction()
function(tessellon_reuse_precompiled target from)
  if(TESSELLON_PRECOMPILE)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
