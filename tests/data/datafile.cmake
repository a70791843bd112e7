pellor_add_test(datafile_tests
    SOURCES
        DataFileTest.cpp
        ReportTest.cpp
        DataFileJobTest.cpp
        DataFileCommandsTest.cpp
        ${PROJECT_SOURCE_DIR}/tools/DataFileCommands.cpp
    LIBS pellor_data SQLite::SQLite3 LibXml2::LibXml2)
