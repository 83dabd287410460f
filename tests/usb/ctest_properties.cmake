# Applied by CTest once the usb tests are discovered.
set_tests_properties(RealAdb.VersionAndDevicesRunAndTheServerIsGoneAfterwards PROPERTIES TIMEOUT 60 RUN_SERIAL TRUE)
