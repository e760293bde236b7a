# Carrying a correction into copied HTML, and the character edits of a correction.
tarnovel_test(rich_text_correction_test
    SOURCES rich_text_correction_test.cpp character_edit_test.cpp
    LIBS tarnovel_workflow)
