window.originRan = true;
