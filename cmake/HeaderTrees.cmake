# Include trees in the build directory, so that no target sees the whole source tree.
#
# Every header keeps its spelling from the source root ("recmgr/RecMgrCall.h"), but a
# target finds only the trees it is given:
# - the public tree (${QAV_PUBLIC_INCLUDE}) holds the record file library's public
#   headers alone, file by file; the same files are installed;
# - a folder tree (qav_folder_tree) shows one source folder under its own name, for the
#   headers that a folder offers to the rest of the project or keeps to itself.
# The trees hold symbolic links to the sources, so an edited header needs no step.

set(QAV_INCLUDE_ROOT ${PROJECT_BINARY_DIR}/include)
set(QAV_PUBLIC_INCLUDE ${QAV_INCLUDE_ROOT}/public)
# Links of an earlier configuration (a header made internal since) must not linger.
file(REMOVE_RECURSE ${QAV_INCLUDE_ROOT})
file(MAKE_DIRECTORY ${QAV_PUBLIC_INCLUDE})
set_property(GLOBAL PROPERTY QAV_PUBLIC_HEADERS "")

function(qav_link_into tree relative)
  get_filename_component(dir ${tree}/${relative} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  if(IS_SYMLINK ${tree}/${relative})
    return()  # linked already in this configuration
  endif()
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${relative} ${tree}/${relative} SYMBOLIC)
endfunction()

# qav_public_headers(<header relative to the source root>...): headers of the installed
# library's interface.
function(qav_public_headers)
  foreach(header ${ARGN})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "public header ${header} does not exist")
    endif()
    qav_link_into(${QAV_PUBLIC_INCLUDE} ${header})
    set_property(GLOBAL APPEND PROPERTY QAV_PUBLIC_HEADERS ${header})
  endforeach()
endfunction()

# qav_folder_tree(<variable> <folder relative to the source root>): a tree in which
# "<folder>/X.h" finds the folder's headers; its root goes into <variable>.
function(qav_folder_tree variable folder)
  string(REPLACE "/" "-" name ${folder})
  set(tree ${QAV_INCLUDE_ROOT}/${name})
  qav_link_into(${tree} ${folder})
  set(${variable} ${tree} PARENT_SCOPE)
endfunction()

# qav_file_tree(<variable> <name> <header relative to the source root>...): a tree of
# single headers that the project shares inside without installing them.
function(qav_file_tree variable name)
  set(tree ${QAV_INCLUDE_ROOT}/${name})
  foreach(header ${ARGN})
    qav_link_into(${tree} ${header})
  endforeach()
  set(${variable} ${tree} PARENT_SCOPE)
endfunction()
