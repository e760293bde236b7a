# Carrying a correction into copied HTML and office documents, and the character edits of a
# correction.
tarnovel_test(rich_text_correction_test
    SOURCES rich_text_correction_test.cpp office_document_correction_test.cpp character_edit_test.cpp
    LIBS tarnovel_workflow)
# A word processor's own copy of two paragraphs with a bold word and a link.
target_compile_definitions(rich_text_correction_test PRIVATE
    TARNOVEL_WRITER_COPY="${CMAKE_CURRENT_SOURCE_DIR}/writer_copy.odt")
