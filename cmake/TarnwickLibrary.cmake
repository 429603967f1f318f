# tarnwick_expose_folder(<target>)
# Lets <target> and the targets that link it include the headers of the folder
# that defines it as "<folder>/<name>.h" (<folder> relative to the project root),
# and nothing else of the tree: each library's include directory holds one link,
# to its own folder. What a library may include therefore follows what it links,
# and a wrong-way include fails to compile.
function(tarnwick_expose_folder target)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set(root ${PROJECT_BINARY_DIR}/include/${target})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC)
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()
