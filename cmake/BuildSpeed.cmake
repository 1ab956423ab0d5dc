# What makes a build of every target faster without changing what is built: ccache for the
# compiles a build directory made before, and precompiled Qt headers for the targets of the
# graphical programs and their tests.

# With ccache installed (scripts/deps.sh installs it), every compile goes through it, so that a
# fresh or cleaned build directory at the same place gets its objects from the cache. ccache
# takes the precompiled headers only with the sloppiness below; VARNHOLT_CCACHE=OFF, or a
# compiler launcher set on the command line, leaves the compiler alone.
option(VARNHOLT_CCACHE "Compile through ccache when it is installed" ON)
if(VARNHOLT_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
  find_program(VARNHOLT_CCACHE_PROGRAM ccache)
  if(VARNHOLT_CCACHE_PROGRAM)
    set(vh_launcher "${CMAKE_COMMAND}" -E env
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        "${VARNHOLT_CCACHE_PROGRAM}")
    set(CMAKE_C_COMPILER_LAUNCHER ${vh_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${vh_launcher})
    unset(vh_launcher)
  endif()
endif()

# The Qt headers most sources of the graphical programs include, by the Qt module they need.
set(VARNHOLT_PCH_Core
  <QByteArray> <QCoreApplication> <QDir> <QFile> <QList> <QObject> <QProcess>
  <QRegularExpression> <QString> <QStringList> <QTemporaryDir> <QTimer>)
set(VARNHOLT_PCH_Network <QHostAddress> <QTcpServer> <QTcpSocket> <QUrl>)
set(VARNHOLT_PCH_Widgets
  <QApplication> <QCheckBox> <QComboBox> <QGridLayout> <QGuiApplication> <QLabel> <QLineEdit>
  <QListWidget> <QPushButton> <QScreen> <QWidget>)

# vh_qt_precompiled_headers(MODULES <Qt module>... TARGETS <target>...)
# Each of the targets that exists compiles its sources with the headers of the modules
# precompiled once for it. The targets must link the modules; missing targets are skipped.
# A source that includes no Qt header itself is compiled without them: Qt's keyword macros
# (signals, slots, emit) would take names such a source may use for its own.
function(vh_qt_precompiled_headers)
  cmake_parse_arguments(P "" "" "MODULES;TARGETS" ${ARGN})
  set(headers)
  foreach(module IN LISTS P_MODULES)
    list(APPEND headers ${VARNHOLT_PCH_${module}})
  endforeach()
  foreach(target IN LISTS P_TARGETS)
    if(NOT TARGET ${target})
      continue()
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE
                 OUTPUT_VARIABLE path)
      file(STRINGS "${path}" qt_includes REGEX "^#include <Q")
      if(NOT qt_includes)
        set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()
