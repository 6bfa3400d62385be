# The tests each group of mutants (scripts/lib/mutants.py) runs: unit test
# binaries by name, CTest tests as "ctest:<name>".
INI_TESTS = ('ini_IniText_test', 'ini_IniTextFile_test', 'ini_IniDocument_test',
             'ini_IniTextAlloc_test')
CERTS_TESTS = ('certs_AuthLibraryInterface_test', 'certs_Envelope_test',
               'certs_CertificateBundle_test', 'certs_FileSetCommit_test',
               'certs_CertificateCommands_test', 'qor_Base64_test')
SERVICE_TESTS = ('service_ApiKeyCommands_test', 'service_ApiKeyText_test', 'qor_Base64_test',
                 'service_Dispatcher_test', 'service_EntryPoints_test', 'protocol_ResultCode_test',
                 'service_RuntimeBuffer_test', 'service_TimeCommands_test')
WEBSERVER_TESTS = ('webserver_Guid_test', 'webserver_ServerConfigFile_test',
                   'webserver_VirtualHost_test', 'webserver_WebServerConfiguration_test',
                   'webserver_XmlConfigReader_test')
FOUNDATION_TESTS = tuple('qor_%s_test' % unit for unit in (
    'Ascii', 'Base64', 'Exception', 'JsonText', 'SafeInteger', 'StatusChain', 'StringBase',
    'Timestamp', 'Tokenizer', 'Utf8', 'Utf8ToWide', 'Vector', 'WideToUtf8')) + tuple('osdep_%s_test' % unit for unit in (
    'IConv', 'IntegerToString', 'StringToInteger', 'WideToNarrowArray', 'IPAddress', 'HostInfo',
    'SystemRoot', 'path', 'BinaryFile', 'GetFileSize', 'FindFiles', 'WellKnownDirectories',
    'CreateSharedUnix', 'Unprivileged', 'OrphanedFiles', 'PosixError', 'Mutex', 'SpinLock',
    'Sleep', 'RealTimeKernel', 'RefCountedThreadSafePolicy', 'FileContents'))

WSHOST_TESTS = tuple('wshost_%s_test' % unit for unit in (
    'HostOptions', 'BasicAuth', 'RunGate', 'RequestScreen', 'StaticFiles', 'CredentialCache',
    'FailureBudget', 'HostMetrics', 'Tarpit', 'LogLine', 'Acceptor'))
WSADMIN_TESTS = ('wsadmin_BackupFile_test', 'wsadmin_BundleContents_test',
                 'wsadmin_ConfigDocument_test', 'wsadmin_Json_test', 'wsadmin_Replies_test',
                 'wsadmin_Secret_test')
JOURNAL_TESTS = ('service_ChangeJournal_test',)
# CTest tests (see scripts/lib/mutate.py): these need the whole build.
HISTORY_E2E = ('ctest:e2e_test_history',)
FLOODS_E2E = ('ctest:e2e_test_host_floods',)
DEFENCES_E2E = ('ctest:e2e_test_host_defences',)
HOST_E2E = ('ctest:e2e_test_host', 'ctest:e2e_test_host_auth', 'ctest:e2e_test_host_defences')
WSADMIN_E2E = ('ctest:e2e_test_wsadmin',)
CONSOLE_TESTS = ('ctest:console_formats', 'ctest:console_modules', 'ctest:e2e_test_console')
MODULE_TESTS = ('ctest:fleet_test_modules',)
