# A correction carried into a copied office document reads and rewrites its package.
target_link_libraries(tarnovel_workflow PUBLIC tarnovel_archive)
