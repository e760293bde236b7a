# The interface's translations: every resources/translations/*_bs.ts is compiled with lrelease
# at build time and the .qm files are built into `target` as Qt resources under ":/i18n/",
# where AppLanguages::installTranslators finds them. A new .ts file joins at the next build.
find_package(Qt6 REQUIRED COMPONENTS Core LinguistTools)

function(tarnovel_add_translations target)
    set(folder ${PROJECT_SOURCE_DIR}/resources/translations)
    file(GLOB ts_files CONFIGURE_DEPENDS ${folder}/*_bs.ts)
    list(SORT ts_files)
    set_source_files_properties(${ts_files} PROPERTIES OUTPUT_LOCATION ${PROJECT_BINARY_DIR}/translations)
    qt_add_lrelease(${target} TS_FILES ${ts_files} NO_GLOBAL_TARGET
        OPTIONS -silent -nounfinished QM_FILES_OUTPUT_VARIABLE qm_files)
    qt_add_resources(${target} tarnovel_translations
        PREFIX /i18n
        BASE ${PROJECT_BINARY_DIR}/translations
        FILES ${qm_files})
endfunction()
