// libFuzzer brings main(); the target code comes from its library.
