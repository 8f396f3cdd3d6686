int vusk_floors_test_low() { return 0; }
