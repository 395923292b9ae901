# Precompiled headers: most of our sources spend more time reading the JSON library, GoogleTest and Qt
# than their own code. Only standard and third-party headers go in, never one of ours, so a source
# still has to include what it uses from the tree (the layer check reads those includes), and the
# tidy step checks every source without the precompiled header, as it stands on its own.
# Only for the unoptimised builds: with optimisation, GCC 12 reports false -Wstringop-overflow
# findings inside the standard headers when they come from a precompiled header.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(QUORVEL_PCH_DEFAULT ON)
else()
  set(QUORVEL_PCH_DEFAULT OFF)
endif()
option(QUORVEL_PCH "Precompile the heavy standard and third-party headers" ${QUORVEL_PCH_DEFAULT})

# ccache caches a compile that reads a precompiled header only when told not to care about what it
# cannot see through one: the date macros (no source uses them) and definitions made before it.
if(QUORVEL_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

set(QUORVEL_PCH_STANDARD
  <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <stdexcept> <string> <string_view> <thread> <utility> <vector>)
set(QUORVEL_PCH_JSON ${QUORVEL_PCH_STANDARD} <nlohmann/json.hpp>)
set(QUORVEL_PCH_WIDGETS ${QUORVEL_PCH_JSON}
  <QApplication> <QHBoxLayout> <QLabel> <QLineEdit> <QPainter> <QPlainTextEdit> <QPointer> <QPushButton>
  <QString> <QTimer> <QVBoxLayout> <QWidget>)
set(QUORVEL_PCH_TESTS ${QUORVEL_PCH_JSON} <gtest/gtest.h>)

# Only where it pays: the libraries' sources spend a third of their compile reading these headers;
# a test spends most of its compile on its own code, so only the two large test programs gain more
# than their header costs to build and to load into each small source.
function(quorvel_precompile_headers)
  if(NOT QUORVEL_PCH)
    return()
  endif()
  # The embedded interpreter's headers must come before any standard header, so pyhost has none.
  target_precompile_headers(quorvel_core PRIVATE ${QUORVEL_PCH_JSON})
  if(TARGET quorvel_gui)
    target_precompile_headers(quorvel_gui PRIVATE ${QUORVEL_PCH_WIDGETS})
  endif()
  if(QUORVEL_BUILD_TESTS)
    target_precompile_headers(core_tests PRIVATE ${QUORVEL_PCH_TESTS})
    if(TARGET gui_tests)
      target_precompile_headers(gui_tests PRIVATE ${QUORVEL_PCH_WIDGETS} <gtest/gtest.h> <QTest>)
    endif()
  endif()
endfunction()
