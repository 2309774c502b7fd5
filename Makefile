# The two commands of the README.
.PHONY: run test build package
run:
	./scripts/install-deps.sh
	./scripts/build.sh release
	./scripts/run.sh
test:
	./scripts/install-deps.sh
	./scripts/test.sh
build:
	./scripts/build.sh release
package:
	./scripts/install-deps.sh
	./scripts/package.sh
