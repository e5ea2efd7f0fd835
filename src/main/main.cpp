// porch: serves the site in the working directory on port 5000.
int main() { return 0; }
